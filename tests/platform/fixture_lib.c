/* Gives a fixed value, so the library has one function. */
int velmo_fixture_answer(void)
{
    return 42;
}
