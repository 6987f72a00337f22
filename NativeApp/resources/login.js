// The pages allow no inline script: this file is theirs, beside them.
// The form is never sent: "Sign In" goes to its own anchor, and the
// window's program hands the two fields to the agent with it. Enter in
// either field does the same.
const userName = document.getElementById("txtUserName");
const password = document.getElementById("txtPassword");
const signIn = document.getElementById("signIn");
const error = document.getElementById("error");

document.getElementById("signInForm").addEventListener("submit", (event) => event.preventDefault());
for (const field of [userName, password]) {
  field.addEventListener("keydown", (event) => {
    if (event.key === "Enter") {
      event.preventDefault();
      signIn.click();
    }
  });
}

// Said near the form, where a screen reader announces it (role="alert").
function sayError(text) {
  error.textContent = text;
}

// Blank fields never reach the agent: the page answers them. Blanks are
// spaces and tabs, as the agent trims them.
const blank = (field) => field.value.replace(/^[ \t]+|[ \t]+$/g, "") === "";
signIn.addEventListener("click", (event) => {
  if (blank(userName) || blank(password)) {
    event.preventDefault();
    sayError("Enter your user name and password.");
    (blank(userName) ? userName : password).focus();
    return;
  }
  error.textContent = "";
});

// Escape gives up a sign-in under way, as Cancel does.
document.addEventListener("keydown", (event) => {
  if (event.key === "Escape" && document.body.classList.contains("working")) {
    event.preventDefault();
    document.getElementById("cancel").click();
  }
});

// The agent calls this when a sign-in was refused: the reason near the
// form, the password cleared for the next try.
function showError(text) {
  sayError(text);
  password.value = "";
  password.focus();
}

// The agent calls this while a sign-in runs; Cancel gives it up.
function setWorking(working) {
  document.body.classList.toggle("working", working);
  signIn.setAttribute("aria-disabled", working ? "true" : "false");
  document.getElementById("status").textContent = working ? "Signing in\u2026" : "";
  const cancel = document.getElementById("cancel");
  cancel.classList.toggle("concealed", !working);
  // Cancel goes with the sign-in: the focus is not left on nothing.
  if (!working && document.activeElement === cancel) password.focus();
}

// The agent calls this once the page is loaded: the user name last signed
// in with, and which "Forgot ..." pages it can open.
let prefilled = false;
function configurePage(settings) {
  if (settings.user && userName.value === "") {
    userName.value = settings.user;
    prefilled = true;
    password.focus();
  }
  // A link without a page to open would do nothing.
  document.getElementById("forgotUserName").classList.toggle("concealed", !settings.forgot_username);
  document.getElementById("forgotPassword").classList.toggle("concealed", !settings.forgot_password);
}

window.addEventListener("load", () => (prefilled ? password : userName).focus());
