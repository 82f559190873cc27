// Program entry: everything happens in the driver.
#include "tarvo.h"

int main(int argc, char **argv)
{
    return TarvoMain(argc, argv);
}
