// Helpers shared by every page of the card.
function changeButtonValue(id, text) {
  var b = document.getElementById(id);
  if (b) { b.value = text; }
}
function openPage(path) {
  window.location.href = path;
}
