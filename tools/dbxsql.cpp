/* dbxsql: command-line host (placeholder). */
int main() { return 0; }
