#include "czavapplication.h"
#include "deamonrun.h"
#include "p_deamon.h"

// The process's one application object.
CZavApplication theApp(g_szAppVersion, g_szAppName, g_szServiceName);

int main(int argc, char** argv)
{
    return P_deamonMain(argc, argv);
}
