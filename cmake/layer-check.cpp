// The entry point of a layer's link check (cmake/Layers.cmake): the program
// is linked, never run.
int main() { return 0; }
