// The framework configuration: the registries of components (by id), IO agents (by id) and
// services (by key).
#pragma once

#include <cstdint>

struct MFW_Object;
struct MFW_Component;
struct MFW_IOAgent;
struct MFW_Scheduler;
struct MFW_ServiceOps;

using MFW_Constructor = int (*)(MFW_Object** out, MFW_Component* owner);
using MFW_AgentCreate = int (*)(MFW_IOAgent** out, MFW_Scheduler* scheduler);

struct MFW_ComponentRow {
  uint32_t id;
  uint32_t class_word;
  MFW_Constructor constructor;
};

struct MFW_AgentRow {
  uint32_t flags;
  uint32_t id;
  MFW_AgentCreate create;
};

struct MFW_ServiceRow {
  uint32_t key;
  uint32_t service_id;
  uint32_t one;
  uint32_t zero;
  uint32_t number;
  const MFW_ServiceOps* ops;
};

struct MFW_Config {
  uint32_t component_rows;
  uint32_t agent_rows;
  uint32_t service_rows;
  const MFW_ComponentRow* components;
  const MFW_AgentRow* agents;
  const MFW_ServiceRow* services;
};
