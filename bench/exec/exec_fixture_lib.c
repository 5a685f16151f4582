/* A small shared library whose file stands for every library of the tree. */
int exec_fixture_value(void)
{
    return 7;
}
