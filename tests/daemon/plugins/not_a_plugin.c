/* Test-only shared library that is no Qt plug-in. */
int velmo_test_not_a_plugin(void)
{
    return 1;
}
