#pragma once

#include <cstdint>
#include <string>

namespace klamhost
{
/** Names the function at `offset` in the ELF file `path` from its full symbol table, or returns "".

    `dladdr` only sees exported symbols; the plug-in exports three, so call stacks inside it are named
    from the file's .symtab instead. Not for use on an audio thread.
*/
std::string functionNameAt (const std::string& path, uintptr_t offset);

} // namespace klamhost
