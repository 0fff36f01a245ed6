// fit.js: the fit panel (filled in below).
'use strict';
function setUpFit() {}
function renderFitForm() {}
