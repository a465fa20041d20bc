import isTextInputOrTextarea from "./isTextInputOrTextarea";
import getActiveElement from "./getActiveElement";

// The focused element when text can be typed into it, else false.
export default function focusedElementIsEditable(win: Window): Element | false {
  const element = getActiveElement(win);
  if (element && (isTextInputOrTextarea(element, win) || (element as HTMLElement).isContentEditable)) {
    return element;
  }
  return false;
}
