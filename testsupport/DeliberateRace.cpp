// Expected to be reported: two threads write one counter without any
// synchronisation. Built only in the ThreadSanitizer build, where CTest passes
// it only when ThreadSanitizer names this race; a pass that saw nothing would
// prove nothing about the tests it runs.
#include <cstdio>
#include <thread>

int gSharedCounter = 0;

__attribute__((noinline)) void AddMany()
{
    for (int i = 0; i < 1000; ++i)
        gSharedCounter = gSharedCounter + 1;
}

int main()
{
    std::thread a(AddMany);
    std::thread b(AddMany);
    a.join();
    b.join();
    std::printf("counter %d\n", gSharedCounter);
    return 0;
}
