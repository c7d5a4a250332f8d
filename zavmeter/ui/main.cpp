#include "zavmeter/ui/ZAVmeterApp.h"

int main(int argc, char** argv) {
    bool displayed = false;
    theApp.InitInstance(argc, argv, displayed);
    return displayed ? 0 : 1;
}
