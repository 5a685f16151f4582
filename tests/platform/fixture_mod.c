/* Does nothing and returns 0, the kernel's convention for success. */
int velmo_fixture_init(void)
{
    return 0;
}
