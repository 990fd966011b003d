// The Linux programs link the client in and run from a shell or a unit, which give them their
// environment: they take the node's endpoint and secret file from it and read no settings file.
#include "platform/appc_client/node_settings.h"

std::string standin_settings_file() { return ""; }
