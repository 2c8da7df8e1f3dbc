#pragma once
// Typing a key into whatever window has the focus, and dictation.
namespace tvx::platform {

// Types the key with the given virtual key code (the Mac keyboard's codes, as the self tests
// speak them) once: down, 20 ms, up. A set command flag holds the shortcut modifier (Control
// on X11) around it. Codes without a key here type nothing.
void tvx_send_key(int keyCode, int command);

// 1 when dictation started at the text cursor; there is no dictation service on X11, so 0.
int tvx_start_dictation();

// The X key symbol of a virtual key code, 0 (NoSymbol) when it has none.
unsigned long keySymbolOf(int keyCode);

}  // namespace tvx::platform
