#include "platform/Settings.h"

#include <algorithm>

namespace kalvo {

bool ReadSetting(const TBoolSetting& setting)
{
    return ReadBool(section::Options, setting.Key, setting.DefaultValue());
}

int32_t ReadSetting(const TIntSetting& setting)
{
    return std::clamp(ReadInteger(section::Options, setting.Key, setting.Default), setting.Min, setting.Max);
}

std::string ReadSetting(const TStringSetting& setting)
{
    return ReadString(section::Options, setting.Key, setting.DefaultValue());
}

}  // namespace kalvo
