// The print preview forms as the I/O components see them: an interface declared here and
// served by the dialogs layer, which installs it at library start (io/ never includes
// dialogs/).
#pragma once

#include <string>

#include "io/printparams.h"

class TKestrixIO;
class TKestrixMIO;

class IKXPrintForms {
public:
    virtual ~IKXPrintForms() = default;
    // The one-image form of Type for IO (kxdtMaxi the full preview at the screen's top left,
    // kxdtDialog the compact dialog); true when it closed with OK.
    virtual bool ExecutePrintForm(TKestrixIO* IO, TKXDialogType Type, const std::string& TaskName,
                                  bool PrintAnnotations, const std::string& Caption) = 0;
    // The many-image form over the images of MIO's view.
    virtual bool ExecuteMultiPrintForm(TKestrixMIO* MIO, const std::string& TaskName, bool PrintAnnotations,
                                       const std::string& Caption) = 0;
};

namespace Kestrixio {

// The forms in use (held, not owned); nullptr before the dialogs layer has started, and
// then the print dialogs answer false at once.
void KXSetPrintForms(IKXPrintForms* Forms);
IKXPrintForms* KXGetPrintForms();

}  // namespace Kestrixio
