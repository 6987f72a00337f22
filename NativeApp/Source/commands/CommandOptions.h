#pragma once

// What the configuration says about the command dispatcher, read once when
// the configuration loads. Each member names the key it comes from.

#include <map>
#include <string>

namespace qrl {

struct CommandOptions {
  bool remove_response_args = false;  // "plugin.remove_response_args"
  bool case_sensitive = false;        // "plugin.commands_case_sensitive"
  // "plugin.result_caching.<command>", "plugin.result_logging.<command>": a
  // command's own flags, over the table's.
  std::map<std::string, bool> result_caching;
  std::map<std::string, bool> result_logging;
  bool auto_initialize = true;  // "plugin.auto_initialize"
  bool put_quorlin_id_if_not_found =
      true;                            // "plugin.defaults.initialize.put_quorlin_id_if_not_found"
  bool log_result_separately = false;  // "plugin.log_result_separately"
};

}  // namespace qrl
