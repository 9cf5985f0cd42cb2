#pragma once

#include <cstddef>

/** True when stored bytes hold one whole value tree in the framework's binary format, every count
    within the bytes that follow it and every text valid UTF-8.

    The framework's binary reader trusts the counts it finds: a damaged count makes it allocate
    gigabytes or loop for billions of rounds over nothing, and broken text makes it read past the
    data. The VST3 wrapper keeps the host's bypass state in such a tree at the end of the state it
    hands the host, so that part is checked here before the reader sees it.
*/
bool isReadableValueTree (const void* data, size_t numBytes);
