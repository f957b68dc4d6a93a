// The Client Manager's test programs run under an application object, as the program does: the
// class library gives the tool sheets and their pages their Help buttons only in a module with
// one. A test that runs the program itself makes the program's own object, which stands in for
// this one until it goes.
#include "qxui/app.h"

namespace {

CWinApp g_testProgram;

} // namespace
