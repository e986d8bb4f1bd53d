window.searchJsRan = true;
