// The start-up baseline: a C++ program that only starts and exits.
int main() { return 0; }
