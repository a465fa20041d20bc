const FocusedInputFieldType = {
  Text: "TEXT",
  IFrame: "IFRAME",
  None: "NONE",
};

export default FocusedInputFieldType;
