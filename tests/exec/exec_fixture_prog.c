/* The ELF program of the exec tests' fixtures. */
int main(void)
{
    return 0;
}
