/* The window and tray icon: 32 x 32 RGBA pixels made from icons/32x32.png. */
  .section .rodata
  .balign 16
  .globl corvane_icon_rgba_start
  .hidden corvane_icon_rgba_start
corvane_icon_rgba_start:
  .incbin CORVANE_ICON_RGBA
  .globl corvane_icon_rgba_end
  .hidden corvane_icon_rgba_end
corvane_icon_rgba_end:
  .section .note.GNU-stack,"",@progbits
