// One object that a module keeps for its lifetime and lends to one call at a
// time, so that a call can reuse what an earlier call set up (a compressor's
// tables, say) instead of making and freeing it every time.
//
//   bool MakeCompressor(z_stream& stream);        // true once it is usable
//   constinit KeptObject<z_stream, MakeCompressor> keptCompressor;
//
//   auto lease = keptCompressor.Lend();
//   if (z_stream* stream = lease.get()) { ...use it... } else { ...do without... }
//
// The object is made by `Make` at the first call that claims it; a `Make` that
// fails leaves nothing made and is tried again at the next claim. It is never
// freed: the module's memory goes with the module. While one call holds the
// object, every other claim (a host calling from several threads, or a call
// made from inside another) gets nothing at once and must do its work another
// way; claims never wait. The state is constant-initialised: a KeptObject at
// namespace scope adds no global constructor.
#pragma once

#include <atomic>

template <typename T, bool (*Make)(T& object)>
class KeptObject {
 public:
  // The object for the holder's sole use until it goes out of scope; empty when
  // the object is in use or cannot be made.
  class Lease {
   public:
    explicit Lease(KeptObject& kept) : kept_(kept), object_(kept.Claim()) {}
    ~Lease() {
      if (object_ != nullptr) kept_.Release();
    }
    Lease(const Lease&) = delete;
    Lease& operator=(const Lease&) = delete;
    T* get() const { return object_; }

   private:
    KeptObject& kept_;
    T* object_;
  };

  constexpr KeptObject() = default;
  KeptObject(const KeptObject&) = delete;
  KeptObject& operator=(const KeptObject&) = delete;

  Lease Lend() { return Lease(*this); }

  // The object, made now if this is its first use; nil when another holder has
  // it or it cannot be made. A non-nil answer must be given back with Release.
  T* Claim() {
    if (inUse_.test_and_set(std::memory_order_acquire)) return nullptr;
    // Only the holder reads or writes what follows the flag.
    if (!made_) made_ = Make(object_);
    if (!made_) {
      Release();
      return nullptr;
    }
    return &object_;
  }

  void Release() { inUse_.clear(std::memory_order_release); }

 private:
  std::atomic_flag inUse_;  // clear: nobody holds the object
  bool made_ = false;
  T object_{};
};
