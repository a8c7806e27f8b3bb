// A form's submit buttons are turned off once it is sent, so a page is not posted twice.
function disableButtons(form) {
  var inputs = form.getElementsByTagName("input");
  for (var i = 0; i < inputs.length; i++) {
    if (inputs[i].type == "submit") { inputs[i].disabled = true; }
  }
  return true;
}
