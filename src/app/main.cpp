// zelvo: the game.
#include <cstdio>

#include "engine/app.h"

int main() {
    zelvo::App app;
    app.tick(0);
    std::puts("zelvo: runtime opened and closed");
    return 0;
}
