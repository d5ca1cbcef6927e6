// Reading the registration records: what the plug-in hands over through
// PluginRegisterClass and PluginRegisterMethod, copied into the stand-in's own
// view (ClassInfo, MethodInfo), with every malformed field recorded as a fault.
#pragma once

#include <string_view>
#include <vector>

#include "host_services.h"
#include "standin_host.h"
#include "standin_records.h"

namespace standin {

struct Registrations {
  Registrations(HostServices& hostServices, const Options& loadOptions)
      : services(hostServices), options(loadOptions) {}

  HostServices& services;  // the call log, its faults and the version
  const Options& options;

  std::vector<ClassInfo> classes;  // in registration order
  std::vector<MethodInfo> globals;

  // The entry points, as the plug-in calls them. A class record gets its own
  // instance-data offset written into it, as a real host does.
  void OnRegisterClass(records::Class* record);
  void OnRegisterMethod(records::Method* record);

  const ClassInfo* FindClass(std::string_view name) const;  // exact name
  const ClassInfo& GetClass(std::string_view name) const;   // throws Error if none
  const MethodInfo* FindGlobal(std::string_view name) const;
};

}  // namespace standin
