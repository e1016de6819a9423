// The process-wide state of the framework: the application object and the request to end the loop.
#pragma once

class CWinApp;

namespace platform::core {

// Called by CWinApp's constructor (with itself) and destructor (with null).
void setApplication(CWinApp* pApp);

// Asks the message loop to end with nExitCode, as the destruction of the main window does.
void postQuit(int nExitCode);

// Whether an end was asked for since the last call; if so, stores its exit code. Clears the request.
bool takeQuit(int* pExitCode);

}  // namespace platform::core
