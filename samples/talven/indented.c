/* Sets a local to 1 and returns it as the exit status. */
int main(void)
{
        int x = 1;     

        return x;
}
