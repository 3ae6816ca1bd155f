// A module with code and resources, loaded by the resource tests both as code and as data.
extern "C" int ResourceModuleAnswer() { return 42; }
