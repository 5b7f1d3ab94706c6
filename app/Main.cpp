// The program Tovrik(BR): its entry point runs the application object.
#include "TovrikApp.h"

wxIMPLEMENT_APP(TovrikApp);
