/*
 * Finds a device's generation from its identity and returns that generation's largest read.
 */
#include "ZavCat.h"

#include "UsbLogic.h"

int32_t ReadSizeOfDevice(std::string_view deviceId) {
    return LargestRead(GenerationOfSerial(deviceId));
}
