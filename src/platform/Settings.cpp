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
    // A default that asks the machine (the user's download folder reads a
    // file) is worked out only where nothing is stored; an empty stored
    // text reads as the default either way.
    std::string value = ReadString(section::Options, setting.Key, setting.DefaultOf ? "" : setting.Default);
    return value.empty() && setting.DefaultOf ? setting.DefaultOf() : value;
}

}  // namespace kalvo
