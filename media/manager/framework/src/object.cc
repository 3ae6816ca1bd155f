/*
 * Gives media objects and ports their default operation tables and forwards calls through them.
 * MFW_ObjectInit and MFW_PortInit overwrite the whole structure, so handlers of a component's own
 * must be installed afterwards. The forwarding functions check their arguments and return kFail
 * for an empty slot, such as get_port or custom_command, which the initialiser does not fill.
 * DefaultDeliver parks a record in held and posts to the object's task, and MFW_ObjectTakeMessage
 * then collects it.
 */
#include "media/manager/framework/object.h"

#include "media/manager/framework/codes.h"

namespace {

int DefaultRequirement(MFW_Object*, MFW_Pool** pool, MFW_Requirement* requirement) {
  if (pool) *pool = nullptr;
  // Both outputs are optional here, whereas the other default getters reject a null pointer.
  if (requirement) *requirement = {1, 0, 1};
  return 0;
}

int DefaultKind(MFW_Object* self, uint32_t* kind) {
  if (kind == nullptr) return mfw::kBadArg;
  *kind = self->kind;
  return 0;
}

int DefaultPortCount(MFW_Object* self, uint16_t* count) {
  if (count == nullptr) return mfw::kBadArg;
  *count = self->port_count;
  return 0;
}

int DefaultDeliver(MFW_Object* self, MFW_Record* message) {
  // The slot holds one record, so a second delivery fails until MFW_ObjectTakeMessage has emptied
  // it.
  if (self->held != nullptr) return mfw::kFail;
  self->held = message;
  // The record is stored before the post, so a task that reacts at once already finds it in held.
  return MFW_TaskPostMessage(self->task, 1) < 0 ? mfw::kFail : 0;
}

int PortDestroy(MFW_Port*) { return mfw::kFail; }

int PortFormat(MFW_Port* self, uint32_t* format) {
  if (format == nullptr) return mfw::kBadArg;
  *format = self->format;
  return 0;
}

}  // namespace

int MFW_ObjectInit(MFW_Object* object, MFW_Component* owner, uint32_t kind) {
  if (object == nullptr) return mfw::kBadArg;
  *object = MFW_Object{};
  object->owner = owner;
  object->kind = kind;
  object->ops.get_requirement = DefaultRequirement;
  object->ops.get_kind = DefaultKind;
  object->ops.get_port_count = DefaultPortCount;
  object->ops.deliver = DefaultDeliver;
  return 0;
}

int MFW_PortInit(MFW_Port* port, MFW_Object* owner, uint32_t format) {
  if (port == nullptr) return mfw::kBadArg;
  *port = MFW_Port{};
  port->owner = owner;
  port->format = format;
  port->ops.destroy = PortDestroy;
  port->ops.get_format = PortFormat;
  return 0;
}

int MFW_ObjectGetPort(MFW_Object* object, uint32_t index, MFW_Port** port) {
  if (object == nullptr || port == nullptr) return mfw::kBadArg;
  if (object->ops.get_port == nullptr) return mfw::kFail;
  return object->ops.get_port(object, index, port);
}

int MFW_ObjectGetPortCount(MFW_Object* object, uint16_t* count) {
  if (object == nullptr || count == nullptr) return mfw::kBadArg;
  if (object->ops.get_port_count == nullptr) return mfw::kFail;
  return object->ops.get_port_count(object, count);
}

int MFW_ObjectCustomCommand(MFW_Object* object, MFW_Record* record) {
  if (object == nullptr || record == nullptr) return mfw::kBadArg;
  if (object->ops.custom_command == nullptr) return mfw::kFail;
  return object->ops.custom_command(object, record);
}

MFW_Record* MFW_ObjectTakeMessage(MFW_Object* object) {
  if (object == nullptr) return nullptr;
  // Reading also clears the slot, so a second call returns null until something new is delivered.
  MFW_Record* message = object->held;
  object->held = nullptr;
  return message;
}
