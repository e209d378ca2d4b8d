// Each module link check is this program with one module linked whole: it only has to link.
int main() { return 0; }
