const nonTextInputTypes = ["button", "checkbox", "color", "file", "hidden", "image", "radio", "range", "reset", "submit"];

export default function isTextInputOrTextarea(element: unknown, win: Window): boolean {
  const pageWindow = (win || window) as any;
  if (element instanceof pageWindow.HTMLInputElement) {
    return nonTextInputTypes.indexOf(String((element as HTMLInputElement).type).toLowerCase()) === -1;
  }
  return element instanceof pageWindow.HTMLTextAreaElement;
}
