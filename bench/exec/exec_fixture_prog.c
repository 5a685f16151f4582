/* A small program whose file stands for every program of the benchmark tree. */
int main(void)
{
    return 0;
}
