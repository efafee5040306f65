// quib_dnd.dll: the item of the menu the shell shows after a right-button drag onto a folder.
#include "shellext/common/Module.h"
#include "shellext/common/ShellMenu.h"

namespace Lk::ShellExt {
namespace {

// {B4147071-50C4-43F7-A956-5C33C7BB032B}, as in quib_dnd.rgs.
const CLSID kQuibDragDropMenu = {0xB4147071, 0x50C4, 0x43F7, {0xA9, 0x56, 0x5C, 0x33, 0xC7, 0xBB, 0x03, 0x2B}};

} // namespace

const DllDescription kDll = {kQuibDragDropMenu, createShellMenu<kDragDropMenu>};

} // namespace Lk::ShellExt
