// Program entry: the application object, the main window from its stored layout, the event loop.
#include "Unit1.h"
#include "runtime/Descriptor.h"
#include "runtime/Process.h"
#include "window/Application.h"
#include "platform/DisplayCheck.h"

int main(int argc, char** argv)
{
    rtl::RecordInheritedDescriptors();  // before anything is opened
    rtl::IgnoreWriteSignals();
    rtl::BoundAllocatorArenas();
    rtl::BoundThreadStacks();
    if (!window::DisplayReachable(argc, argv))
        return 1;
    window::TApplication application(argc, argv);
    application.CreateForm(Form1);
    // With too few descriptors left, the window would come up and wait for ever on its first
    // paint, or on its first box.
    if (!window::TApplication::DescriptorsLeftToShow())
        return 1;
    return application.Run();
}
