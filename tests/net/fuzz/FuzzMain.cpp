// libFuzzer entry point; KALVO_FUZZ_TARGET names one function of the target headers.
#include "HttpFuzzTargets.h"
#include "ZipFuzzTargets.h"

#include <QCoreApplication>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    return kalvo::fuzz::KALVO_FUZZ_TARGET(data, size);
}
