// Registering classes and global methods with the host, and finding an object's
// instance data.
#pragma once

#include "records.h"

// Registers a class. On a host older than 2006.04 its shared methods become
// global methods named "<class>_<method>" (without setters), and the class goes
// to the host without them. Reports nothing.
void RegisterClassRecord(ClassDefinition* record);

// Hands a class record to the host. On a host older than 5.9 its method table is
// first rewritten in the old 12-byte form; if that table cannot be allocated the
// class is left unregistered, since the host would misread the 16-byte records.
void SubmitClassRecord(ClassDefinition* record);

// Registers one global method; skipped when the host lacks PluginRegisterMethod.
void RegisterMethodRecord(MethodDefinition* record);

// The object's instance data: the object's address plus the offset that the host
// wrote into the class record when it registered the class (read at every call).
inline void* InstanceData(HostObject object, const ClassDefinition& record) {
  return reinterpret_cast<char*>(object) + record.instanceDataOffset;
}

template <typename Data>
Data* InstanceDataOf(HostObject object, const ClassDefinition& record) {
  return static_cast<Data*>(InstanceData(object, record));
}
