// quib_ctx.dll: the item of the shell's context menu for files, folders and drives.
#include "shellext/common/Module.h"
#include "shellext/common/ShellMenu.h"

namespace Lk::ShellExt {
namespace {

// {5F98DE55-D1FE-4711-AF27-E9F070D1F373}, as in quib_ctx.rgs.
const CLSID kQuibContextMenu = {0x5F98DE55, 0xD1FE, 0x4711, {0xAF, 0x27, 0xE9, 0xF0, 0x70, 0xD1, 0xF3, 0x73}};

} // namespace

const DllDescription kDll = {kQuibContextMenu, createShellMenu<kContextMenu>};

} // namespace Lk::ShellExt
