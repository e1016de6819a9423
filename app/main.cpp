// The program's one application object, constructed before the framework's entry point runs.
#include "app/tempo_app.h"

CTempoApp theApp;
