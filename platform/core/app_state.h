// The process-wide state of the framework: the application object, its resources and the request
// to end the loop. UI thread only, like everything of the framework.
#pragma once

#include "platform/resource.h"

class CWinApp;

namespace platform::core {

// Called by CWinApp's constructor (with itself and the program's resources, which are copied)
// and destructor (with null and no resources).
void setApplication(CWinApp* pApp, const ModuleResources& resources);

// The application object, or null.
CWinApp* application();

// Asks the message loop to end with nExitCode, as the destruction of the main window does.
void postQuit(int nExitCode);

// Whether an end was asked for since the last call; if so, stores its exit code. Clears the request.
bool takeQuit(int* pExitCode);

// The exit code of the last end asked for; 0 before any.
int quitCode();

// Lookups by id in the application's resources; null when there is no such resource (or no
// application).
const DialogTemplate* findDialogTemplate(UINT nId);
LPCSTR findString(UINT nId);
const IconResource* findIcon(UINT nId);

}  // namespace platform::core
