/* The page script of the bridge, page_bridge.js, as it is written. */
  .section .rodata
  .globl corvane_page_bridge_js_start
  .hidden corvane_page_bridge_js_start
corvane_page_bridge_js_start:
  .incbin CORVANE_PAGE_BRIDGE_JS
  .globl corvane_page_bridge_js_end
  .hidden corvane_page_bridge_js_end
corvane_page_bridge_js_end:
  .section .note.GNU-stack,"",@progbits
