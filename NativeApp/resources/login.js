// The pages allow no inline script: this file is theirs, beside them.
// The agent reads the two fields itself; the form is never sent, and Enter
// in either field asks the agent to sign in.
document.getElementById("signInForm").addEventListener("submit", (event) => event.preventDefault());
for (const field of document.querySelectorAll("input")) {
  field.addEventListener("keydown", (event) => {
    if (event.key === "Enter") {
      event.preventDefault();
      document.getElementById("signIn").click();
    }
  });
}
// The agent calls this while a sign-in runs.
function setWorking(working) {
  document.body.classList.toggle("working", working);
  document.getElementById("signIn").setAttribute("aria-disabled", working ? "true" : "false");
  document.getElementById("status").textContent = working ? "Signing in\u2026" : "";
}
window.addEventListener("load", () => document.getElementById("txtUserName").focus());
