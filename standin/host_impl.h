// One load of one plug-in: the rooms of the stand-in host together. Each room
// keeps its own state; this only holds them, in the order they depend on
// each other.
#pragma once

#include "host_services.h"
#include "objects_and_calls.h"
#include "plugin_file.h"
#include "registrations.h"
#include "standin_host.h"

namespace standin {

struct Host::Impl {
  Options options;
  HostServices services{options};
  Registrations registrations{services, options};
  ObjectsAndCalls calls{services, registrations};
  PluginFile file;
  int slot = -1;  // which of the resolvers this load was given

  // Destroys the objects still alive, unloads the plug-in, deletes the copy.
  ~Impl();
};

}  // namespace standin
