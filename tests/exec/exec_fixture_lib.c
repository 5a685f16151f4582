/* The shared library of the exec tests' fixtures. */
int exec_fixture_value(void)
{
    return 7;
}
