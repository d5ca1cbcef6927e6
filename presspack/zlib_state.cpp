// zlib's state records, read through the headers of the very zlib sources that the
// build compiles, so that the layout here is the library's.
#include "zlib_state.h"

extern "C" {
#include "deflate.h"
#include "inftrees.h"
#include "inflate.h"
}

bool DeflateTakesDictionary(const z_stream& stream) {
  return static_cast<const deflate_state*>(stream.state)->status == INIT_STATE;
}

bool InflateAwaitsDictionary(const z_stream& stream) {
  const auto* state = reinterpret_cast<const inflate_state*>(stream.state);
  return state->mode == DICT && state->havedict == 0;
}
