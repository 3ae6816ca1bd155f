/*
 * Replays parsed operations in text order against a store. Each opened key is created if it is
 * missing, and its joined path is kept for the value operations that follow it.
 */
#include "platform/registry/src/import.h"

namespace platform::registry {

LONG ApplyRegText(Store& store, const std::vector<TextOp>& ops, size_t* line) {
  // Empty until the first kOpenKey. ParseRegText refuses a value before any key or under a deleted
  // one, so value operations from it find this path set.
  std::string current;
  for (const TextOp& op : ops) {
    *line = op.line;
    std::string path;
    std::vector<std::u16string> components;
    LONG step = ERROR_SUCCESS;
    switch (op.kind) {
      case TextOp::Kind::kOpenKey: {
        bool created;
        step = JoinPath(op.root, op.path, &current, &components);
        if (step == ERROR_SUCCESS) step = store.CreateKey(op.root, components, &created);
        break;
      }
      case TextOp::Kind::kDeleteKey:
        step = JoinPath(op.root, op.path, &path, nullptr);
        if (step == ERROR_SUCCESS) step = store.DeleteKey(path);
        if (step == ERROR_FILE_NOT_FOUND) step = ERROR_SUCCESS;
        break;
      case TextOp::Kind::kSetValue:
        step = store.SetValue(current, op.name, op.type, op.data.data(), op.data.size());
        break;
      case TextOp::Kind::kDeleteValue:
        step = store.DeleteValue(current, op.name);
        if (step == ERROR_FILE_NOT_FOUND) step = ERROR_SUCCESS;
        break;
    }
    if (step != ERROR_SUCCESS) return step;
  }
  return ERROR_SUCCESS;
}

}  // namespace platform::registry
