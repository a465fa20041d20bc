// The focused element, looking through open shadow roots.
export default function getActiveElement(win: Window): Element | null {
  let element: Element | null = (win || window).document.activeElement;
  while (element && element.shadowRoot) {
    element = element.shadowRoot.activeElement;
  }
  return element;
}
