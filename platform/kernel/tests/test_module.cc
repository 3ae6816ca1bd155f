// A module for the loader tests.
extern "C" int KernelTestAnswer() { return 42; }
