// Runs at the start of every document of the meter's window: the calls through which the
// program changes the page, and the one through which clicks reach the program.
(function () {
    'use strict';
    var handler = window.webkit.messageHandlers.zav;

    // Binds the click of element `id` once; the program hears of it by the element's id.
    window.zavBind = function (id) {
        var element = document.getElementById(id);
        if (element && !element.zavBound) {
            element.zavBound = true;
            element.addEventListener('click', function () { handler.postMessage(id); });
        }
    };

    // Binds the clicks of the elements `ids` as soon as the document is parsed, before its
    // images show, so that no early click goes unheard.
    window.zavBindWhenParsed = function (ids) {
        document.addEventListener('DOMContentLoaded', function () {
            ids.forEach(window.zavBind);
        });
    };

    // Replaces element `id` by `markup` and binds the click of the new element `newId`
    // (a listener must be bound by the script that made the element).
    window.zavReplace = function (id, markup, newId) {
        var element = document.getElementById(id);
        if (element) {
            element.outerHTML = markup;
            if (newId) {
                window.zavBind(newId);
            }
        }
    };

    // Sets texts: `texts` as plain text, `markup` as HTML, both by element id.
    window.zavSetTexts = function (texts, markup) {
        var id, element;
        for (id in texts) {
            element = document.getElementById(id);
            if (element) {
                element.textContent = texts[id];
            }
        }
        for (id in markup) {
            element = document.getElementById(id);
            if (element) {
                element.innerHTML = markup[id];
            }
        }
    };

    window.zavSetTop = function (id, pixels) {
        var element = document.getElementById(id);
        if (element) {
            element.style.top = pixels + 'px';
        }
    };
}());
