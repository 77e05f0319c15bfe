// A DLL with nothing in it but its version resource, for the resource test.
extern "C" __declspec(dllexport) int FxVersionProbe() { return 1; }
