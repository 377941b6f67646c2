/* An empty program: each floor's check links one floor's library whole into it. */
int main(void) { return 0; }
