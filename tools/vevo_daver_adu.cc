// Placeholder until the generator's command line lands.
int main() { return 1; }
