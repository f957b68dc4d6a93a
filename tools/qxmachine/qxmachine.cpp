#include <cstdio>
int main() { std::puts("qxmachine"); return 0; }
